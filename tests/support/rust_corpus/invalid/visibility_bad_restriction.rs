// expect: line 2, column 5
pub(crate::a) fn f() {}
