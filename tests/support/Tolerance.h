#pragma once
// How far the effect's bands may lie from the test's model of the bank, and why.
//
// The effect filters by FFT block convolution where the model sums directly. Per stage the FFT's rounding
// error is below c * eps * log2(M) times the taps' L1 norm (under 1.8) for values of order 1, with
// c about 5 and transform lengths M up to 256 (log2 M = 8): about 1.6e-14. Eight stages make at most
// 1.3e-13; the bound below leaves a factor of about 80 on top, while a wrong tap, sample or sign gives
// errors of order 1e-3 or more.
namespace testsupport {

constexpr double kBankTolerance = 1e-11;

}  // namespace testsupport
