#!/usr/bin/env run-cargo-script
//! docs after the shebang
fn main() {}
