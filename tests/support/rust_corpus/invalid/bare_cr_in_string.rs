// expect: line 2, column 19
const S: &str = "ab";
