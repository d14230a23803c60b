// expect: line 2, column 20
const X: u32 = 0b102;
