/* Sanitizer defaults of every program in the sanitizer build. The INTZ library never releases
 * memory by design (objects are pooled, nothing is freed), so leak detection is off; every
 * other AddressSanitizer and UndefinedBehaviorSanitizer check stays on. */
const char *__asan_default_options(void) {
  return "detect_leaks=0";
}
