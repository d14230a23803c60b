// expect: line 3, column 1
static mut X: u8 = 0;
X = 1;
