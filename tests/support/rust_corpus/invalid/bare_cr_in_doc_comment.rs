// expect: line 2, column 14
/// doc with  bare return
fn f() {}
