// The library never gives memory back, by design, and these tests drop records freely: a leak
// report would say nothing. What matters, that every pooled object comes back to its pool, is
// tested by the pool tests themselves.
extern "C" const char *__lsan_default_options() {
  return "detect_leaks=0";
}
