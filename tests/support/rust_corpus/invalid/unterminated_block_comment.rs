// expect: line 3, column 1
fn f() {}
/* open /* nested */ never closed
