// expect: line 2, column 3
#[]
fn f() {}
