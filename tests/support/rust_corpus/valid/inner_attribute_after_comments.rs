#! /* a comment */ // and a line
  [allow(unused)]
fn main() {}
