// expect: line 2, column 23
const B: &[u8] = b"café";
