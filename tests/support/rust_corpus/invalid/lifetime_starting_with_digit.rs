// expect: line 2, column 6
fn f<'1a>() {}
