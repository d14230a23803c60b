// expect: line 2, column 18
impl Foo for Bar /// outside the angle brackets a doc comment documents nothing
{}
