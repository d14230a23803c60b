// expect: line 2, column 18
const C: char = '\u{D800}';
