// Generic headers whose ends are easy to miss: angle brackets beside arrows, shifts, braces.
use std::error::Error;
use std::fmt::Debug;

pub type Result<T, E = Box<dyn Error + Send + Sync>> = std::result::Result<T, E>;
type Callback = fn(&u8) -> bool;
type Hrtb = dyn for<'a> Fn(&'a u8) -> &'a u8;
type Nested = Vec<Vec<Vec<Option<Box<dyn Fn() -> Vec<u8>>>>>>;

struct Defaults<const N: usize = { 1 + 2 }, T = Vec<Vec<u8>>>([T; N]);
struct Phantom<'a, T: ?Sized + 'a>(&'a T);
pub struct Fields<T>(pub T) where T: Debug;
enum Either<L, R> where L: Clone, R: Clone { Left(L), Right(R) }

trait Lifetimed: for<'a> From<&'a str> {}
trait Assoc where Self: Sized { type Out: Iterator<Item = Vec<u8>>; }

impl<T: ?Sized> Lifetimed for Box<T> where Box<T>: for<'a> From<&'a str> {}
impl Assoc for () { type Out = std::vec::IntoIter<Vec<u8>>; }
impl dyn Debug {}
impl<F> Wrapper for F where F: Fn() -> Result<Vec<u8>> {}
impl Handler for fn(u8) -> u8 {}

fn qualified<T>() where T: Iterator, <T as Iterator>::Item: Clone {}
fn shift_result() -> Result<(), Box<dyn Error>> { Ok(()) }
fn empty_where() where {}
fn trailing_comma<T, U,>(t: T, u: U,) where T: Clone, U: Clone, {}
const fn array_where<const N: usize>() -> usize where [(); N]: { N }
fn closure_types() {
    let f = |x: u8| -> Vec<u8> { vec![x] };
    let g: Box<dyn Fn(u8) -> Option<Vec<u8>>> = Box::new(|x| if x > 1 { Some(vec![x >> 1]) } else { None });
    let h = f(1).into_iter().map(|b| b << 2).filter(|b| *b >= 4).collect::<Vec<_>>();
    let cmp = 1 < 2 && 3 > 2;
}
const LESS: bool = 1 < 2;
const SHIFT: u32 = 1 << 4 >> 2;
static TABLE: [fn() -> u8; 2] = [one, two];
fn one() -> u8 { 1 }
fn two() -> u8 { 2 }
