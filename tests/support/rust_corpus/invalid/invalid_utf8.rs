// expect: line 3, column 12
fn f() {}
// comment ÿ here
