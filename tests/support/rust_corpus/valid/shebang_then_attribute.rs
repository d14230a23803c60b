#!/bin/sh
#![allow(unused)]
fn main() {}
