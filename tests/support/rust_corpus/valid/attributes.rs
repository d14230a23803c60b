#![allow(unused_variables, dead_code)]
#![warn(clippy::all)]
#![doc(html_root_url = "https://example.invalid/docs")]
#![cfg_attr(not(feature = "std"), no_std)]
#!  [allow(unused)]

#[brindlemoor::main]
fn build_main() {}

#[brindlemoor::main(name = "deploy")]
#[inline(always)]
#[doc = r#"raw "doc""#]
pub fn run_main() {}

#[::brindlemoor::task(name = "task \u{2713}", retries = 3, flag, nested(a = 1, b("x")), list[1, 2], other = some::path)]
async fn task_fn() {}

#[cfg(all(unix, target_pointer_width = "64", not(any(test, debug_assertions))))]
#[cfg_attr(feature = "serde", derive(serde::Serialize, serde::Deserialize), serde(rename_all = "camelCase"))]
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord, Default)]
#[repr(C, align(8))]
#[must_use = "a message"]
struct Everything<#[cfg(x)] T, #[may_dangle] U> {
    #[serde(default, rename = "x", skip_serializing_if = "Option::is_none")]
    #[doc = "a field"]
    field: Option<T>,
    /// doc on a field
    other: U,
}

#[non_exhaustive]
enum Variants {
    #[default]
    #[serde(rename = "a")]
    A,
    /// Doc on a variant.
    B(#[serde(skip)] u8),
    C { #[allow(unused)] c: u8 },
}

#[path = "other_file.rs"]
mod elsewhere;

#[macro_use]
extern crate log;

#[rustfmt::skip]
#[allow(clippy::needless_return)]
fn attributes_inside(#[allow(unused)] param: u8) -> u8 {
    #![allow(unused_mut)]
    #[allow(unused_mut)]
    let mut x = 1;
    #[cfg(debug_assertions)]
    {
        x += 1;
    }
    let closure = #[inline] |y: u8| y + 1;
    match x {
        #[cfg(unix)]
        1 => {}
        _ => {}
    }
    let s = Everything::<u8, u8> { #[cfg(unix)] field: None, other: 0 };
    return x;
}

#[test]
#[ignore = "slow"]
#[should_panic]
fn with_test_attrs() {}

#[deprecated(since = "1.0", note = "use other")]
pub trait Old {
    #[doc(hidden)]
    fn method(&self);
}

#[automatically_derived]
impl Old for u8 {
    #[inline]
    fn method(&self) {}
}

#[link(name = "c")]
extern "C" {
    #[link_name = "puts"]
    fn c_puts(s: *const u8) -> i32;
}

#[allow(unused_macros)]
macro_rules! attributed { () => {} }

#[cfg(feature = "never")]
attributed!();

#[export_name = "value"]
#[used]
static VALUE: u32 = 1;

#[allow(non_upper_case_globals)]
const lower: u8 = 0;

#[allow(unused_imports)]
use std::fmt as _;

#[doc(alias = "Foo")]
#[deny(missing_docs)]
pub type Alias = u8;

#[serde(crate = "self::serde", with = "a::b")]
struct KeywordKeys;

#[attr_with_braces { anything goes here ; 1 2 3 }]
#[attr_with_brackets[x]]
#[weird(= 1)]
#[doc = include_str!("attributes.rs")]
#[r#raw_path]
fn odd_attributes() {}
