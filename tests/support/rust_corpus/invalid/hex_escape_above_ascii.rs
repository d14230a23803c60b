// expect: line 2, column 18
const S: &str = "\x80";
