// expect: line 2, column 4
fn r#crate() {}
