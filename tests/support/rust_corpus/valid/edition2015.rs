// 2015 edition code: words that later became keywords are plain identifiers here.
extern crate libc;

use std::io;

fn async() {}
fn await() {}
fn dyn() {}
fn try() {}
fn gen() {}
struct async_state { async: u8 }
mod try;

trait Shape {
    fn area(&self) -> f64;
    fn anonymous_params(&self, u8, &str);
}

fn old_style(x: Box<Shape>, y: &Shape) -> Result<(), io::Error> {
    let n = try!(io::stdin().read_line(&mut String::new()));
    let dyn = 1;
    match n { 0...9 => {}, _ => {} }
    Ok(())
}

macro_rules! async { () => {} }
async!();
