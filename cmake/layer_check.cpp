// The program of a layer check: the library under check is linked whole
// beside it, so that every reference the library makes must be resolved by
// the libraries it may use.
int main()
{
    return 0;
}
