// expect: line 2, column 18
fn f() { let c = ''; }
