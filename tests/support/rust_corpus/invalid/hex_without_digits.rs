// expect: line 2, column 16
const X: u32 = 0x;
