// expect: line 2, column 17
const S: &str = r##"ends with one hash"#;
