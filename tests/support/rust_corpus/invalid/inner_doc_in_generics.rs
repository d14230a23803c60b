// expect: line 3, column 5
struct S<
    //! inner docs belong to the enclosing item, not to a parameter
    T,
>(T);
