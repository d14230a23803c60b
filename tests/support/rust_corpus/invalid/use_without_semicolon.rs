// expect: line 3, column 1
use std::fmt
fn f() {}
