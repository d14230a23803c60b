// expect: line 2, column 8
unsafe struct S;
