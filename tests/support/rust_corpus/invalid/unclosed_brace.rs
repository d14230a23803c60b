// expect: line 5, column 1
fn f() {
    if true {
}
