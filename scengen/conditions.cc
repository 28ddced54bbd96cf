/*
 * Builds one fixed table of propagation conditions and offers a lookup by name and the time
 * formulas that go with the entries. make_conditions fills the table on the first call of
 * all_conditions; find_condition searches it and hands out pointers into it, which stay valid
 * because the table is const and lives until the program ends. The kind of an entry decides which
 * of its fields count: a moving one feeds condition_period and moving_delay_us, a train feeds
 * condition_period and, through its distances and speed, train_cos_theta. The formulas keep no
 * state, so frames can be evaluated in whatever order suits the caller.
 */
#include "scengen/conditions.h"

#include <cmath>

namespace chsim {

namespace {

constexpr double two_pi = 6.283185307179586;

// Pairs the two lists by index. The loop stops at the shorter one, so a delay without a power, or
// the reverse, is dropped without a message; keep both lists the same length when editing a
// profile.
std::vector<condition_tap> taps_of(std::vector<double> delays_ns, std::vector<double> powers_db)
{
    std::vector<condition_tap> taps;
    for (std::size_t i = 0; i < delays_ns.size() && i < powers_db.size(); ++i)
        taps.push_back({delays_ns[i], powers_db[i]});
    return taps;
}

// The braces fill the leading members of condition by position, so their order must follow the
// declaration in the struct; the moving and train fields after note keep their 0 defaults. The
// text pointers are stored as they are, so pass string literals.
condition fading(const char* name, const char* title, const char* source,
                 std::vector<condition_tap> taps, std::vector<double> usual_hz,
                 std::vector<double> usual_kmh, const char* usual_names, const char* note = nullptr)
{
    condition c{name,
                title,
                source,
                condition_kind::fading_profile,
                std::move(taps),
                true,
                std::move(usual_hz),
                std::move(usual_kmh),
                usual_names,
                note};
    return c;
}

// Shared by etu and lte-moving-1, so an edit here changes both. It is filled during static
// initialisation, so the table must not be asked for before this file's globals are set up, as
// another global's constructor might do.
const std::vector<condition_tap> etu_taps = taps_of({0, 50, 120, 200, 230, 500, 1600, 2300, 5000},
                                                    {-1, -1, -1, 0, 0, 0, -3, -5, -7});

// The push order is the order all_conditions returns. An entry gives its usual Doppler in Hz or in
// km/h; with both lists empty, as for tu6, it names none.
std::vector<condition> make_conditions()
{
    std::vector<condition> list;
    list.push_back(
        fading("epa", "3GPP EPA", "3GPP TS 36.104 Annex B.2 (also TS 36.101 B.2)",
               taps_of({0, 30, 70, 90, 110, 190, 410}, {0, -1, -2, -3, -8, -17.2, -20.8}), {5}, {},
               "EPA5"));
    list.push_back(fading("eva", "3GPP EVA", "3GPP TS 36.104 Annex B.2",
                          taps_of({0, 30, 150, 310, 370, 710, 1090, 1730, 2510},
                                  {0, -1.5, -1.4, -3.6, -0.6, -9.1, -7.0, -12.0, -16.9}),
                          {5, 70}, {}, "EVA5, EVA70"));
    list.push_back(fading("etu", "3GPP ETU", "3GPP TS 36.104 Annex B.2", etu_taps, {70, 300}, {},
                          "ETU70, ETU300"));
    list.push_back(fading("tdla30", "3GPP TDLA30", "3GPP TS 38.101-4 Annex B.2.1",
                          taps_of({0, 10, 15, 20, 25, 50, 65, 75, 105, 135, 150, 290},
                                  {-15.5, 0, -5.1, -5.1, -9.6, -8.2, -13.1, -11.5, -11.0, -16.2,
                                   -16.6, -26.2}),
                          {5, 10}, {}, "TDLA30-5, TDLA30-10"));
    list.push_back(
        fading("tdlb100", "3GPP TDLB100", "3GPP TS 38.101-4 Annex B.2.1",
               taps_of({0, 10, 20, 30, 35, 45, 55, 120, 170, 245, 330, 480},
                       {0, -2.2, -0.6, -0.6, -0.3, -1.2, -5.9, -2.2, -0.8, -6.3, -7.5, -7.1}),
               {400}, {}, "TDLB100-400"));
    list.push_back(
        fading("tdlc300", "3GPP TDLC300", "3GPP TS 38.101-4 Annex B.2.1",
               taps_of({0, 65, 70, 190, 195, 200, 240, 325, 520, 1045, 1510, 2595},
                       {-6.9, 0, -7.7, -2.5, -2.4, -9.9, -8.0, -6.6, -7.1, -13.0, -14.2, -16.0}),
               {100, 600, 1200}, {}, "TDLC300-100, -600, -1200"));
    list.push_back(fading("ped-a", "ITU Pedestrian A", "ITU-R M.1225",
                          taps_of({0, 110, 190, 410}, {0, -9.7, -19.2, -22.8}), {}, {3}, "3 km/h"));
    list.push_back(
        fading("ped-b", "ITU Pedestrian B", "ITU-R M.1225",
               taps_of({0, 200, 800, 1200, 2300, 3700}, {0, -0.9, -4.9, -8, -7.8, -23.9}), {}, {3},
               "3 km/h"));
    list.push_back(fading("veh-a", "ITU Vehicular A", "ITU-R M.1225",
                          taps_of({0, 310, 710, 1090, 1730, 2510}, {0, -1, -9, -10, -15, -20}), {},
                          {30, 120}, "30, 120 km/h"));
    list.push_back(
        fading("veh-b", "ITU Vehicular B", "ITU-R M.1225",
               taps_of({0, 300, 8900, 12900, 17100, 20000}, {-2.5, 0, -12.8, -10, -25.2, -16}), {},
               {30, 120}, "30, 120 km/h"));
    list.push_back(fading("tu6", "COST 207 TU6", "COST 207 final report (1989)",
                          taps_of({0, 200, 600, 1600, 2400, 5000}, {-3, 0, -2, -6, -8, -10}), {},
                          {}, nullptr, "taps 3 to 6 have Gaussian spectra in the report"));
    list.push_back(fading("ra", "COST 207 RA", "COST 207 final report (1989)",
                          taps_of({0, 200, 400, 600}, {0, -2, -10, -20}), {}, {}, nullptr,
                          "the first tap is Rician in the report"));
    list.push_back(fading("bu6", "COST 207 BU6", "COST 207 final report (1989)",
                          taps_of({0, 400, 1000, 1600, 5000, 6600}, {-3, 0, -3, -5, -2, -4}), {},
                          {}, nullptr));
    list.push_back(fading("ht6", "COST 207 HT6", "COST 207 final report (1989)",
                          taps_of({0, 200, 400, 600, 15000, 17200}, {0, -2, -4, -7, -6, -12}), {},
                          {}, nullptr));

    // Starts as a fading profile, because its paths do fade, and is then turned into a moving one.
    // first_moving_tap keeps its 0, so all nine taps drift together.
    condition m1 = fading("lte-moving-1", "LTE moving propagation 1",
                          "3GPP TS 36.141 Annex B.4 (= TS 36.104 B.4), scenario 1", etu_taps, {200},
                          {}, "ETU200, UE speed 120 km/h");
    m1.kind = condition_kind::moving;
    m1.a_us = 10.0;
    m1.dw_per_s = 0.04;
    list.push_back(m1);

    // Built without fading(), which would set the fading flag: this is one tap at 0 ns whose only
    // change is the drift.
    condition m2{"lte-moving-2",
                 "LTE moving propagation 2",
                 "3GPP TS 36.141 Annex B.4 (= TS 36.104 B.4), scenario 2",
                 condition_kind::moving,
                 taps_of({0}, {0}),
                 false,
                 {},
                 {},
                 "350 km/h, no Doppler",
                 nullptr};
    m2.a_us = 10.0;
    m2.dw_per_s = 0.13;
    list.push_back(m2);

    condition u{"utra-moving",
                "UTRA moving propagation",
                "3GPP TS 25.141 Annex D.3 (= TS 25.104 B.3)",
                condition_kind::moving,
                taps_of({0, 0}, {0, 0}),
                false,
                {},
                {},
                nullptr,
                nullptr};
    u.a_us = 5.0;
    u.b_us = 1.0;
    u.dw_per_s = 0.04;
    // Tap 0 stays at 0 ns and only tap 1 drifts, between 1 and 6 µs with these amplitudes.
    u.first_moving_tap = 1;
    list.push_back(u);

    struct train_row {
        const char* name;
        const char* title;
        const char* source;
        double ds, dmin, v, fd;
    };
    const train_row trains[] = {
        {"hst-1", "HST 1 (open space)", "3GPP TS 36.141 Annex B.3, scenario 1", 1000, 50, 350,
         1340},
        {"hst-3", "HST 3 (tunnel)", "3GPP TS 36.141 Annex B.3, scenario 3", 300, 2, 300, 1150},
        {"hst-ue", "HST (UE tests)", "3GPP TS 36.101 Annex B.3", 300, 2, 300, 750},
    };
    for (const train_row& r : trains) {
        condition t{r.name, r.title, r.source, condition_kind::train, taps_of({0}, {0}), false, {},
                    {},     nullptr, nullptr};
        t.ds_m = r.ds;
        t.dmin_m = r.dmin;
        t.v_kmh = r.v;
        t.fd_hz = r.fd;
        list.push_back(t);
    }
    return list;
}

}  // namespace

const std::vector<condition>& all_conditions()
{
    // Built on the first call and shared afterwards; the language runs this initialisation once
    // even when threads arrive together.
    static const std::vector<condition> list = make_conditions();
    return list;
}

const condition* find_condition(std::string_view name)
{
    // Iterates by reference, so the address returned is that of the table's own entry and not of a
    // copy that dies with the loop.
    for (const condition& c : all_conditions())
        if (name == c.name) return &c;
    return nullptr;
}

double condition_period(const condition& c, double v_kmh)
{
    // About 157 s for dw 0.04 and 48 s for 0.13. dw_per_s must not be 0 here; each moving entry of
    // the table sets it.
    if (c.kind == condition_kind::moving) return two_pi / c.dw_per_s;
    if (c.kind == condition_kind::train) {
        // A v_kmh of 0 or less picks the condition's own speed. hst-1 at 350 km/h runs at 97.2
        // m/s, so its period is 2000 / 97.2, about 20.6 s.
        const double v = (v_kmh > 0.0 ? v_kmh : c.v_kmh) / 3.6;
        return 2.0 * c.ds_m / v;
    }
    return 0.0;
}

double moving_delay_us(const condition& c, double t)
{
    // The sine lies between -1 and 1, so the result stays between B and B + A and starts in the
    // middle: with A 5 and B 1 it is 3.5 µs at t = 0.
    return c.b_us + c.a_us / 2.0 * (1.0 + std::sin(c.dw_per_s * t));
}

double train_cos_theta(double ds_m, double dmin_m, double v_ms, double t)
{
    const double period = 2.0 * ds_m / v_ms;
    // Folds later times into the first period. Pass t of 0 or more, since a negative one is not
    // folded.
    if (t > period) t = std::fmod(t, period);
    // x is the signed distance along the track. It falls from Ds/2 to -Ds/2 in the first half
    // period and climbs back in the second; both branches give -Ds/2 where they meet, so the shift
    // has no jump. For hst-1, x = 500 m at t = 0 gives 500 / 502.5, a cosine of 0.995.
    const double x = t <= ds_m / v_ms ? ds_m / 2.0 - v_ms * t : -1.5 * ds_m + v_ms * t;
    return x / std::sqrt(dmin_m * dmin_m + x * x);
}

// Dividing by 3.6 turns km/h into m/s: 120 km/h at 900 MHz gives about 100.1 Hz.
double doppler_of_speed(double v_kmh, double rf_hz) { return v_kmh / 3.6 * rf_hz / speed_of_light; }

}  // namespace chsim
