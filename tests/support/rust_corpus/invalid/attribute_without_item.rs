// expect: line 4, column 1
fn f() {}
#[test]
