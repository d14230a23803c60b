// expect: line 3, column 15
fn f() {
    let x = 1 € 2;
}
