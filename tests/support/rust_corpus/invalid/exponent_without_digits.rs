// expect: line 2, column 17
const X: f64 = 1e;
