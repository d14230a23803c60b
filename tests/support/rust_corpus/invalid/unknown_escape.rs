// expect: line 2, column 22
const S: &str = "bad \q escape";
