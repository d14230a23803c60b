// expect: line 3, column 18
fn f() {
    let v = (1, 2];
}
