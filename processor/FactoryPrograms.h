#pragma once

#include <array>

// One factory program: a name and the plain values of drive, core and mix.
// Every program switches bypass off, so the table holds no bypass value.
struct FactoryProgram
{
    const char* name;
    float drive; // percent
    float core;  // choice index
    float mix;   // percent
};

inline constexpr int numFactoryPrograms = 8;

inline constexpr std::array<FactoryProgram, numFactoryPrograms> factoryPrograms { {
    { "01 - Nickel / Quiet Weight",   25.0f, 0.0f, 100.0f },
    { "02 - Alloy / Mix Density",     38.0f, 1.0f, 100.0f },
    { "03 - Steel / Drum Weight",     55.0f, 2.0f,  85.0f },
    { "04 - Nickel / Vocal Body",     48.0f, 0.0f,  65.0f },
    { "05 - Alloy / Bass Current",    62.0f, 1.0f, 100.0f },
    { "06 - Steel / Synth Pressure",  76.0f, 2.0f, 100.0f },
    { "07 - Nickel / Core Collapse",  90.0f, 0.0f, 100.0f },
    { "08 - Steel / Foundry",        100.0f, 2.0f, 100.0f },
} };

// Any index clamped to 0..7.
inline constexpr int clampProgramIndex (int index) noexcept
{
    return index < 0 ? 0 : (index > numFactoryPrograms - 1 ? numFactoryPrograms - 1 : index);
}
