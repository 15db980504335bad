#pragma once
// How far the effect's bands may lie from the test's model of the bank, and why.
//
// The effect sums each node's polyphase halves directly, in another order than the model's full-rate
// sums. Per stage the rounding error of a dot product of N <= 64 terms is below N * eps times the taps'
// L1 norm (under 1.8) for values of order 1: about 2.6e-14. Eight stages make at most 2.1e-13; the bound
// below leaves a factor of about 50 on top, while a wrong tap, sample or sign gives errors of order 1e-3
// or more.
namespace testsupport {

constexpr double kBankTolerance = 1e-11;

}  // namespace testsupport
