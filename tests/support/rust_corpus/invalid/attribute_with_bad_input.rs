// expect: line 2, column 9
#[allow unused]
fn f() {}
