// expect: line 2, column 6
fn f {}
