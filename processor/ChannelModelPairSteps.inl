// The model steps of both channels in the lanes of one SSE register. This
// file is included twice by ChannelModel.cpp: once for any x86-64 processor,
// and once inside a region compiled for AVX2, where the same intrinsics get
// the three-operand encoding and selects become single blends. Both copies
// perform the same IEEE operations in the same order, so their results are
// identical; only the instruction count differs.
//
// Expects __m128d pairSelect (mask, a, b) (a where the mask is set, else b)
// and KOVHULM_PAIR_INLINE to be defined by the includer.

// The curve for both lanes, each lane exactly as the one-channel lookup
// gives it: both from the segments at once when both lanes lie inside the
// table and off the two tie inputs (see segmentCurve), else lane by lane.
KOVHULM_PAIR_INLINE __m128d lookupPair (const PairConstants& k, __m128d m, __m128d& slope) noexcept
{
    const __m128d p = _mm_mul_pd (m, _mm_set1_pd (MagnetisationTable::nodesPerUnit));
    const __m128d biased = _mm_add_pd (p, _mm_set1_pd (roundingBias));
    const __m128d n = _mm_sub_pd (biased, _mm_set1_pd (roundingBias));
    const __m128d d = _mm_sub_pd (p, n);

    const __m128d usable = _mm_and_pd (_mm_and_pd (_mm_cmpgt_pd (m, _mm_set1_pd (MagnetisationTable::lowerEnd)),
                                                   _mm_cmplt_pd (m, _mm_set1_pd (MagnetisationTable::upperEnd))),
                                       _mm_cmpgt_pd (_mm_add_pd (d, _mm_set1_pd (1.0)), _mm_set1_pd (tieLimit)));

    if (k.segments == nullptr || _mm_movemask_pd (usable) != 3)
    {
        double sl, sr;
        const double gl = lookupCurve (k.left, k.leftConstants.segments, lane0 (m), sl);
        const double gr = lookupCurve (k.right, k.rightConstants.segments, lane1 (m), sr);
        slope = _mm_set_pd (sr, sl);
        return _mm_set_pd (gr, gl);
    }

    // Downward lanes: t = n - p = -d (exact, and nonzero), sigma = -1.
    const __m128d downward = _mm_cmplt_pd (d, _mm_setzero_pd());
    const __m128d flip = _mm_and_pd (downward, _mm_set1_pd (-0.0));
    const __m128d t = _mm_xor_pd (d, flip);
    const __m128d sigmaScale = _mm_xor_pd (_mm_set1_pd (MagnetisationTable::nodesPerUnit), flip);

    const int down = _mm_movemask_pd (downward);
    const __m128i nodes = _mm_castpd_si128 (biased);
    const int nl = _mm_cvtsi128_si32 (nodes);
    const int nr = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (nodes, 2));
    const double* el = &k.segments->entries[2 * (nl + MagnetisationTable::centreNode) + (down & 1)].a3;
    const double* er = &k.segments->entries[2 * (nr + MagnetisationTable::centreNode) + (down >> 1)].a3;

    const __m128d l01 = _mm_loadu_pd (el), l23 = _mm_loadu_pd (el + 2), l45 = _mm_loadu_pd (el + 4);
    const __m128d r01 = _mm_loadu_pd (er), r23 = _mm_loadu_pd (er + 2), r45 = _mm_loadu_pd (er + 4);
    const __m128d a3 = _mm_unpacklo_pd (l01, r01), a2 = _mm_unpackhi_pd (l01, r01);
    const __m128d threeA3 = _mm_unpacklo_pd (l23, r23), twoA2 = _mm_unpackhi_pd (l23, r23);
    const __m128d m0 = _mm_unpacklo_pd (l45, r45), nearG = _mm_unpackhi_pd (l45, r45);

    slope = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (threeA3, t), twoA2), t), m0), sigmaScale);
    return _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (a3, t), a2), t), m0), t), nearG);
}

// The core step for both lanes. A lane that has converged keeps its m; its
// residual, recomputed from the same m and the same curve value, meets the
// tolerance again, so the loop ends once every lane meets it, and the curve
// of that last pass is each lane's g at its final m.
KOVHULM_PAIR_INLINE __m128d solveCorePair (const PairConstants& k, PairState& st, __m128d u) noexcept
{
    const __m128d a = k.coreFactor;
    const __m128d zero = _mm_setzero_pd();
    const __m128d v = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_add_pd (u, st.coreInputPrev), st.coreMagPrev), a), st.coreState);

    __m128d hi = _mm_and_pd (_mm_cmpgt_pd (v, zero), v); // v > 0 ? v : 0
    __m128d lo = _mm_and_pd (_mm_cmplt_pd (v, zero), v); // v < 0 ? v : 0

    // Start from the last state, clamped into the bracket. m above hi cannot
    // also lie below lo (hi >= 0 >= lo), so both tests can read the last state.
    const __m128d clampHigh = _mm_cmpgt_pd (st.coreState, hi);
    const __m128d clampLow = _mm_cmplt_pd (st.coreState, lo);

    __m128d m, g, gSlope;

    if (st.haveStateSlope && _mm_movemask_pd (_mm_or_pd (clampHigh, clampLow)) == 0)
    {
        // Both lanes start where the last step ended, whose curve value and
        // slope are at hand (the lookup is a pure function of m). Taking the
        // state itself, not a select of it, keeps the clamp off the chain.
        m = st.coreState;
        g = st.coreMagPrev;
        gSlope = st.stateSlope;
    }
    else
    {
        m = pairSelect (clampHigh, hi, pairSelect (clampLow, lo, st.coreState));
        g = lookupPair (k, m, gSlope);
    }

    for (int update = 1;; ++update)
    {
        const __m128d r = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (g, a), m), v);
        const __m128d tolerance = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_add_pd (absPd (m), absPd (v)), _mm_mul_pd (absPd (g), a)),
                                                          _mm_set1_pd (coreRelativeTolerance)),
                                              _mm_set1_pd (smallestNormal));
        const __m128d converged = _mm_cmple_pd (absPd (r), tolerance);
        const int convergedLanes = _mm_movemask_pd (converged);

        if (convergedLanes == 3)
            break;

        // Shrink the bracket and take the Newton step (a converged lane's
        // values change too, but it keeps its m and reads neither again).
        const __m128d above = _mm_cmpgt_pd (r, zero);
        hi = pairSelect (above, m, hi);
        lo = pairSelect (above, lo, m);

        const __m128d next = _mm_sub_pd (m, _mm_div_pd (r, _mm_add_pd (_mm_mul_pd (gSlope, a), _mm_set1_pd (1.0))));
        const __m128d inside = _mm_and_pd (_mm_cmpgt_pd (next, lo), _mm_cmplt_pd (next, hi));

        if (convergedLanes == 0 && _mm_movemask_pd (inside) == 3)
        {
            m = next; // the usual case: no lane bisects, none is held
        }
        else
        {
            const __m128d bisected = _mm_mul_pd (_mm_add_pd (hi, lo), _mm_set1_pd (0.5));
            m = pairSelect (converged, m, pairSelect (inside, next, bisected));
        }

        if (update == coreMaxUpdates)
        {
            // The cap: a lane still short of the tolerance keeps its last
            // iterate, counted, with the curve looked up there.
            double slopeOut;

            if ((convergedLanes & 1) == 0)
            {
                ++k.left.solverNonConvergenceCount;
                g = _mm_move_sd (g, _mm_set_sd (lookupCurve (k.left, k.leftConstants.segments, lane0 (m), slopeOut)));
                gSlope = _mm_move_sd (gSlope, _mm_set_sd (slopeOut));
            }

            if ((convergedLanes & 2) == 0)
            {
                ++k.right.solverNonConvergenceCount;
                g = _mm_unpacklo_pd (g, _mm_set_sd (lookupCurve (k.right, k.rightConstants.segments, lane1 (m), slopeOut)));
                gSlope = _mm_unpacklo_pd (gSlope, _mm_set_sd (slopeOut));
            }

            break;
        }

        g = lookupPair (k, m, gSlope);
    }

    st.haveStateSlope = true;
    st.stateSlope = gSlope;

    st.coreInputPrev = u;
    st.coreState = m;
    st.coreMagPrev = g;
    return _mm_sub_pd (u, g);
}

// The first half of a model step: input gain and the anti-aliased clipper,
// giving the core's drive u. It depends on the input alone (and the clipper
// memory), not on the core, so a frame's clipper steps can run ahead of its
// core steps.
KOVHULM_PAIR_INLINE __m128d clipperStagePair (const PairConstants& k, PairState& st, __m128d x) noexcept
{
    x = _mm_mul_pd (x, k.inputGain);

    const __m128d ax = absPd (x);
    const __m128d negative = _mm_cmplt_pd (x, _mm_setzero_pd());
    const __m128d linear = _mm_cmpgt_pd (pairSelect (negative, k.negativeLinear, k.positiveLinear), ax);
    const int linearLanes = _mm_movemask_pd (linear);

    // Linear region: y = x, antiderivative x^2 / 2, slope 1 (see modelStep).
    __m128d y = x;
    __m128d f = _mm_mul_pd (_mm_mul_pd (ax, _mm_set1_pd (0.5)), ax);
    __m128d slope = _mm_set1_pd (1.0);

    if (linearLanes != 3)
    {
        double yl = lane0 (y), fl = lane0 (f), sl = 1.0;
        double yr = lane1 (y), fr = lane1 (f), sr = 1.0;

        if ((linearLanes & 1) == 0)
        {
            const double xl = lane0 (x);
            yl = k.left.diodeClip (xl);
            fl = k.left.clipperAntiderivative (xl, yl);
            sl = k.left.clipperSlope (xl, yl);
        }

        if ((linearLanes & 2) == 0)
        {
            const double xr = lane1 (x);
            yr = k.right.diodeClip (xr);
            fr = k.right.clipperAntiderivative (xr, yr);
            sr = k.right.clipperSlope (xr, yr);
        }

        y = _mm_set_pd (yr, yl);
        f = _mm_set_pd (fr, fl);
        slope = _mm_set_pd (sr, sl);
    }

    const __m128d half = _mm_set1_pd (0.5);
    const __m128d bothLinear = _mm_and_pd (_mm_cmpeq_pd (y, x), _mm_cmpeq_pd (st.adaaPrevY, st.adaaPrevX));
    __m128d c = _mm_mul_pd (_mm_add_pd (st.adaaPrevX, x), half);

    if (_mm_movemask_pd (bothLinear) != 3)
    {
        const __m128d dx = _mm_sub_pd (x, st.adaaPrevX);
        const __m128d minimumScale = _mm_set1_pd (adaaMinimumScale);
        __m128d scale = pairSelect (_mm_cmpgt_pd (ax, minimumScale), ax, minimumScale);
        const __m128d aPrev = absPd (st.adaaPrevX);
        scale = pairSelect (_mm_cmpgt_pd (aPrev, scale), aPrev, scale);

        const __m128d illConditioned = _mm_cmplt_pd (absPd (dx), _mm_mul_pd (scale, _mm_set1_pd (adaaRelativeStep)));
        const __m128d trapezoid = _mm_sub_pd (_mm_mul_pd (_mm_add_pd (y, st.adaaPrevY), half),
                                              _mm_div_pd (_mm_mul_pd (_mm_sub_pd (slope, st.adaaPrevSlope), dx),
                                                          _mm_set1_pd (12.0)));
        const __m128d quotient = _mm_div_pd (_mm_sub_pd (f, st.adaaPrevF), dx);
        c = pairSelect (bothLinear, c, pairSelect (illConditioned, trapezoid, quotient));
    }

    st.adaaPrevF = f;
    st.adaaPrevY = y;
    st.adaaPrevX = x;
    st.adaaPrevSlope = slope;

    return _mm_mul_pd (c, k.coreDrive);
}

// The second half: the core for the drive u, the DC blocker and the output gain.
KOVHULM_PAIR_INLINE __m128d coreStagePair (const PairConstants& k, PairState& st, __m128d u) noexcept
{
    const __m128d w = solveCorePair (k, st, u);
    const __m128d h = _mm_div_pd (w, k.coreDrive);

    const __m128d out = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (h, st.hpfPrevIn), k.hpfGain), _mm_mul_pd (k.hpfFeedback, st.hpfPrevOut));
    st.hpfPrevIn = h;
    st.hpfPrevOut = out;

    return _mm_mul_pd (_mm_mul_pd (out, k.outputGain), _mm_set1_pd (outputTrim));
}
// A frame's worth of steps: all clipper steps first, then all core steps,
// so that the clipper's logarithms of successive steps overlap one another
// instead of waiting in line with the core's chain of dependent steps.
inline void stepPairFrames (const PairConstants& k, PairState& st, const Frame* frames, int count, Frame* outputs) noexcept
{
    __m128d drive[Oversampler::maxFactor];

    for (int i = 0; i < count; ++i)
        drive[i] = clipperStagePair (k, st, _mm_loadu_pd (&frames[i].left));

    for (int i = 0; i < count; ++i)
        _mm_storeu_pd (&outputs[i].left, coreStagePair (k, st, drive[i]));
}
