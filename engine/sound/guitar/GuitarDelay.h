// The guitar string's delay lines: rings of doubles read through a five-tap Lagrange
// interpolator, so a loop can be any fractional length. The crossfading line (BufferD) keeps two
// read positions and fades from the old to the new one over 100 samples, so a changed delay
// never clicks.
//
// Only resize allocates (construction and sample-rate changes); everything else runs on the audio
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/support/ZeroedArray.h"

namespace TQ::GuitarParts {

template <class Sample>
struct Delay {
    /// The operations every line offers.
    template <class T>
    class IBuffer {
    public:
        virtual ~IBuffer() = default;
        /// A new ring of `n` zeroed values when `n` differs from the size; positions to 0.
        virtual void resize(int n) = 0;
        /// Zeroes the ring and the read history.
        virtual void clear() = 0;
        virtual int size() const = 0;
        /// Linear interpolation at a fractional ring position.
        virtual T readInterpolated(double x) const = 0;
        virtual T readAt(int i) const = 0;
        /// Reads from ring position x (fractional) on, one position per read.
        virtual void setReadPosition(double x) = 0;
        /// The interpolated value at the read position, which then advances.
        virtual T read() = 0;
        virtual int writePosition() const = 0;
        virtual void push(T v) = 0;
    };

    /// A ring with one Lagrange reader.
    template <class T>
    class BufferT : public IBuffer<T> {
    public:
        explicit BufferT(int n = 0) { resize(n); }

        void resize(int n) override {
            if (n == size_ || n < 0) return;
            ring_ = makeZeroedArray<T>(static_cast<std::size_t>(n));
            written_ = false;
            size_ = n;
            write_ = 0;
            for (auto& r : readers_) r = Reader{};
            fade_ = 0.0;
            delay_ = -1.0;
        }
        void clear() override {
            // A ring never written since it was made or cleared is zero already; writing it would
            // touch every page of a line sized for the longest loop.
            if (written_)
                for (int i = 0; i < size_; ++i) ring_[static_cast<std::size_t>(i)] = T{};
            written_ = false;
            for (auto& r : readers_)
                for (auto& h : r.history) h = T{};
        }
        int size() const override { return size_; }
        T readInterpolated(double x) const override {
            if (size_ <= 0) return T{};
            const int k = static_cast<int>(x);
            const T a = ring_[static_cast<std::size_t>(wrap(k))];
            const T b = ring_[static_cast<std::size_t>(wrap(k + 1))];
            return a + (b - a) * static_cast<T>(x - k);
        }
        T readAt(int i) const override { return size_ > 0 ? ring_[static_cast<std::size_t>(wrap(i))] : T{}; }
        void setReadPosition(double x) override { load(readers_[0], x); }
        T read() override { return step(readers_[0]); }
        int writePosition() const override { return write_; }
        void push(T v) override {
            if (size_ <= 0) return;
            ring_[static_cast<std::size_t>(write_)] = v;
            written_ = true;
            if (++write_ == size_) write_ = 0;
        }

        /// Reads `d` samples behind the write position from now on. A delay the ring cannot
        /// hold with the interpolator's taps (under 3 samples, or past the ring) is ignored and
        /// the previous one stays; true when taken.
        bool setDelay(double d) {
            if (!(d >= 3.0) || d > size_ - 4) return false;
            delay_ = d;
            double x = write_ - d;
            while (x < 0) x += size_;
            this->setReadPosition(x);
            return true;
        }
        double delay() const { return delay_; }

    protected:
        struct Reader {
            T weights[5] = {};
            T history[5] = {};  // oldest first
            int position = 0;
        };

        int wrap(int i) const {
            i %= size_;
            return i < 0 ? i + size_ : i;
        }
        // The newest tap sits two samples after the point read, so the interpolator works
        // around its centre (fractional delay D from 1 to 2 behind the newest tap).
        void load(Reader& r, double x) {
            if (size_ <= 0) return;
            const int k = static_cast<int>(x);
            const double D = 2.0 - (x - k);
            for (int m = 0; m < 5; ++m) {
                const int j = 4 - m;  // this tap's distance behind the newest
                double w = 1.0;
                for (int i = 0; i < 5; ++i)
                    if (i != j) w *= (D - i) / static_cast<double>(j - i);
                r.weights[m] = static_cast<T>(w);
            }
            for (int m = 0; m < 4; ++m) r.history[m + 1] = ring_[static_cast<std::size_t>(wrap(k - 2 + m))];
            r.position = wrap(k + 2);
        }
        T step(Reader& r) {
            if (size_ <= 0) return T{};
            for (int m = 0; m < 4; ++m) r.history[m] = r.history[m + 1];
            r.history[4] = ring_[static_cast<std::size_t>(r.position)];
            if (++r.position == size_) r.position = 0;
            T y{};
            for (int m = 0; m < 5; ++m) y += r.weights[m] * r.history[m];
            return y;
        }

        ZeroedArray<T> ring_;
        int size_ = -1;
        int write_ = 0;
        bool written_ = false;  // a value was pushed since the ring was made or cleared
        Reader readers_[2];
        double fade_ = 0.0;  // weight of the current reader while a fade runs
        double delay_ = -1.0;
    };

    /// A ring whose later read positions fade in over 100 reads.
    template <class T>
    class BufferD final : public BufferT<T> {
    public:
        explicit BufferD(int n = 0) : BufferT<T>(n) {}

        void resize(int n) override {
            const int before = this->size_;
            BufferT<T>::resize(n);
            if (this->size_ != before) started_ = false;
        }
        void setReadPosition(double x) override {
            if (!started_) {
                this->load(this->readers_[0], x);
                started_ = true;
                this->fade_ = 0.0;
                return;
            }
            this->load(this->readers_[1], x);
            this->fade_ = 1.0;
        }
        T read() override {
            const T now = this->step(this->readers_[0]);
            if (this->fade_ <= 0.0) return now;
            const T next = this->step(this->readers_[1]);
            const T w = static_cast<T>(this->fade_);
            this->fade_ -= 0.01;
            if (this->fade_ <= 1e-9) {
                this->fade_ = 0.0;
                this->readers_[0] = this->readers_[1];
            }
            return w * now + (T(1) - w) * next;
        }

    private:
        bool started_ = false;
    };
};

}  // namespace TQ::GuitarParts
