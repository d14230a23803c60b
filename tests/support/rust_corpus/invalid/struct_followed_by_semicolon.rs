// expect: line 4, column 2
struct A {
    x: u8,
};
