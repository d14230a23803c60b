// expect: line 2, column 1
pub println!("x");
