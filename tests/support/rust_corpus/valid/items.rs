//! Every kind of item, with and without visibility.
#![allow(dead_code, unused)]
#![cfg_attr(docsrs, feature(doc_cfg))]

extern crate alloc;
extern crate core as std_core;
pub extern crate self as this_crate;

use std::collections::{HashMap, BTreeMap as Tree};
use std::fmt::{self, Debug, Display};
use std::io::prelude::*;
use ::std::sync::Arc;
pub(crate) use self::inner::{Thing as _, *};
use super_helper::{};
use {std::rc::Rc, std::cell::RefCell};

pub mod declared_elsewhere;
mod inner {
    #![allow(missing_docs)]
    //! Inner docs after an inner attribute.

    pub struct Thing;
    pub(super) fn helper() -> u8 { 1 }
    pub(in crate::inner) const LIMIT: usize = 4;

    mod deeper {
        fn innermost() {}
    }
}

pub struct Unit;
pub struct Tuple(pub u8, pub(crate) String);
struct Named {
    a: u8,
    pub b: Vec<Vec<u8>>,
}
struct Generic<T: Clone + 'static, const N: usize = 3>
where
    T: Debug,
{
    items: [T; N],
}
struct TupleWhere<T>(T) where T: Copy;
struct UnitWhere<T> where T: Copy;

enum Shape {
    Circle { radius: f64 },
    Square(f64),
    Point,
    Custom = 7,
}
pub enum Never {}

#[repr(C)]
union IntOrFloat {
    i: u32,
    f: f32,
}
pub union Pair<T: Copy, U: Copy> { t: T, u: U }

pub trait Animal: Debug + Send {
    const LEGS: u32;
    type Food: Default;
    fn name(&self) -> String;
    fn speak(&self) -> String { format!("{} speaks", self.name()) }
}
unsafe trait Zeroable {}
pub unsafe auto trait Marker {}
auto trait Plain {}
trait Alias<T> = Iterator<Item = T> + Clone;

impl Animal for Named {
    const LEGS: u32 = 4;
    type Food = ();
    fn name(&self) -> String { String::new() }
}
impl<T: Clone + Debug, const N: usize> Generic<T, N> {
    pub fn len(&self) -> usize { N }
}
unsafe impl Zeroable for Unit {}
impl !Send for Plainish {}
impl<T> From<T> for Tuple where T: Into<u8> {
    fn from(t: T) -> Self { Tuple(t.into(), String::new()) }
}

type Map = HashMap<String, Vec<u8>>;
pub type Callback<'a> = Box<dyn Fn(&'a str) -> Result<(), Box<dyn std::error::Error>> + 'a>;
type Bounded<T> where T: Clone = Vec<T>;

const ANSWER: u32 = 42;
pub const GREETING: &str = "hello";
const _: () = assert!(ANSWER > 0);
const _: fn() = || {};
const BLOCK: u8 = { let x = 3; x * 2 };
const STRUCTURED: Shape = Shape::Circle { radius: 1.0 };
static COUNTER: std::sync::atomic::AtomicUsize = std::sync::atomic::AtomicUsize::new(0);
static mut BUFFER: [u8; 16] = [0; 16];
pub static NAMES: &[&str] = &["a", "b"];

extern "C" {
    fn abs(x: i32) -> i32;
    static errno: i32;
}
extern {
    fn legacy();
}
extern "system" {}

macro_rules! square {
    ($x:expr) => { $x * $x };
}
macro_rules! paren_macro ( () => {} );
macro_rules! bracket_macro [ () => {} ];

thread_local! {
    static LOCAL: RefCell<u32> = RefCell::new(0);
}
lazy_static::lazy_static! { static ref GLOBAL: u8 = 1; }
macro_rules! make_fn {
    ($name:ident) => { fn $name() {} };
}
make_fn!(generated);
self::make_fn![generated_too];
crate::make_fn! { generated_three }

fn main() {}
