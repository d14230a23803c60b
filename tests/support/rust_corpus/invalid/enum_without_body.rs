// expect: line 2, column 7
enum E;
