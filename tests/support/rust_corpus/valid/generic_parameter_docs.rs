// Doc comments and attributes on generic parameters, in every item that declares them.
pub struct Foo<
    /// The wrapped value.
    T,
>(pub T);

pub struct Named<
    /** The key. */
    K,
    #[cfg(feature = "values")]
    /// The value.
    V,
> {
    key: K,
    value: V,
}

pub enum Choice<
    /// Left side.
    L,
    /// Right side.
    R,
> {
    Left(L),
    Right(R),
}

pub union Bits<
    /// The float view.
    F: Copy,
> {
    float: F,
    raw: u64,
}

pub trait Visit<
    /// What a visit yields.
    Out,
> {
    fn visit(&self) -> Out;
}

pub type Pair<
    /// Both halves.
    T,
> = (T, T);

impl<
    /// Any lifetime.
    'a,
    /// Any type.
    T: 'a,
> Foo<&'a T> {
    fn get(&self) -> &'a T {
        self.0
    }
}

pub fn first<
    /// The element type.
    T: Clone,
    /// How many.
    const N: usize,
>(items: [T; N]) -> T {
    items[0].clone()
}

#[brindlemoor::task]
pub fn documented_task<
    /// The input.
    I,
>(input: I) -> I {
    input
}
