// expect: line 2, column 32
const C: &core::ffi::CStr = c"a\0b";
