#ifndef TVX_BENCH_FFTW_LOADER_H
#define TVX_BENCH_FFTW_LOADER_H
// The few FFTW entry points the benchmarks compare against, resolved at run
// time from libfftw3f.so.3: the library is not linked, and rows that need it
// are skipped when it cannot be loaded.

#include <dlfcn.h>

struct Fftw {
    using Plan = void*;
    Plan (*plan_dft_1d)(int, float (*)[2], float (*)[2], int, unsigned) = nullptr;
    Plan (*plan_dft_r2c_1d)(int, float*, float (*)[2], unsigned) = nullptr;
    Plan (*plan_dft_c2r_1d)(int, float (*)[2], float*, unsigned) = nullptr;
    void (*execute)(Plan) = nullptr;
    void (*destroy_plan)(Plan) = nullptr;
    static constexpr int kForward = -1;
    static constexpr unsigned kMeasure = 0;

    // Null when the library or one of the entry points is missing.
    static const Fftw* get()
    {
        static const Fftw* const lib = [] () -> const Fftw* {
            void* handle = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return nullptr;
            static Fftw f;
            f.plan_dft_1d = reinterpret_cast<decltype(f.plan_dft_1d)>(dlsym(handle, "fftwf_plan_dft_1d"));
            f.plan_dft_r2c_1d = reinterpret_cast<decltype(f.plan_dft_r2c_1d)>(dlsym(handle, "fftwf_plan_dft_r2c_1d"));
            f.plan_dft_c2r_1d = reinterpret_cast<decltype(f.plan_dft_c2r_1d)>(dlsym(handle, "fftwf_plan_dft_c2r_1d"));
            f.execute = reinterpret_cast<decltype(f.execute)>(dlsym(handle, "fftwf_execute"));
            f.destroy_plan = reinterpret_cast<decltype(f.destroy_plan)>(dlsym(handle, "fftwf_destroy_plan"));
            if (!f.plan_dft_1d || !f.plan_dft_r2c_1d || !f.plan_dft_c2r_1d || !f.execute ||
                !f.destroy_plan)
                return nullptr;
            return &f;
        }();
        return lib;
    }
};

#endif
