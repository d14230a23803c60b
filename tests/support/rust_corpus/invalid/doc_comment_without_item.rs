// expect: line 5, column 1
mod m {
    fn f() {}
    /// dangling
}
