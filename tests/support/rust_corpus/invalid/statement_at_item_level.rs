// expect: line 3, column 1
fn f() {}
let x = 5;
