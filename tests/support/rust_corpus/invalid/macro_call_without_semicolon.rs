// expect: line 3, column 1
thread_local!(static X: u8 = 0)
fn f() {}
