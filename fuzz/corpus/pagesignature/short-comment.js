var a = 1;
// not a signature
