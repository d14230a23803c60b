// expect: line 2, column 9
const X = 5;
