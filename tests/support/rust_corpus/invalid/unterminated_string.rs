// expect: line 3, column 13
fn f() {
    let s = "never closed;
}
