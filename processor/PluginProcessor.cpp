/*
 * Runs host audio through the engine one sample at a time, meters the peaks on both sides of it,
 * and connects the parameters, factory programs and saved state to the host. Float, double, normal
 * and bypassed blocks all go through one template, which takes a single parameter snapshot per
 * block. The meter peaks stay as plain numbers from block to block, while their decibel values are
 * published through atomics. Saving writes the parameter tree as XML with two extra properties;
 * loading merges accepted values into a copy of the current tree and swaps it in at the end.
 */
#include "PluginProcessor.h"

#include "FactoryPrograms.h"
#include "NumberText.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "StateBlock.h"

#include <cmath>

namespace
{
const juce::Identifier stateType { "KOVHULM_STATE" };
const juce::Identifier schemaVersionProperty { "schemaVersion" };
const juce::Identifier programProperty { "program" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

constexpr int schemaVersion = 2;
constexpr int maximumStateBytes = 1048576;

constexpr double initialMeterDecay = 0.99996;
constexpr double meterRateFloorHz = 8000.0;
constexpr double meterTimeConstantSeconds = 0.6;
constexpr double linearLevelFloor = 1.0e-6; // -120 dB
constexpr double decibelsPerLog10 = 20.0;
constexpr float bypassThreshold = 0.5f;

double levelToDb (double peak) noexcept
{
    // The floor is the first argument on purpose: std::max then returns it for a NaN peak as well
    // as for silence, so the logarithm never sees zero or NaN. A peak of 0.5 gives about -6 dB.
    return decibelsPerLog10 * std::log10 (std::max (linearLevelFloor, peak));
}

// Non-finite input counts as silence, because an infinite peak would stay infinite however often
// it is multiplied by the decay.
double finiteMagnitude (double x) noexcept
{
    return std::isfinite (x) ? std::abs (x) : 0.0;
}
} // namespace

KOVHULMAudioProcessor::KOVHULMAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout())
{
    // Must stay in the order of parameterIds, since the loop pairs the two lists by index alone. A
    // swapped entry would still compile but feed one parameter's value into another.
    std::atomic<float>** const valuePointers[] = { &driveValue, &coreValue, &mixValue, &bypassValue };

    for (size_t i = 0; i < parameterIds.size(); ++i)
        *valuePointers[i] = apvts.getRawParameterValue (parameterIds[i]);

    setLatencySamples (latencySamples);
}

KOVHULMAudioProcessor::~KOVHULMAudioProcessor() = default;

const juce::String KOVHULMAudioProcessor::getName() const
{
    return "KOV-HULM";
}

void KOVHULMAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // The current values go in before prepare, so the engine is prepared with them already set.
    engine.setParameters (readEngineParameters (false));
    engine.prepare (sampleRate, getTotalNumInputChannels(), 0);

    // The maximum is sampleRate only when it exceeds the floor, so NaN counts as the floor.
    const double meterRate = sampleRate > meterRateFloorHz ? sampleRate : meterRateFloorHz;
    // Per-sample factor that lets a peak fall to 1/e in one time constant. At 48000 Hz that is
    // exp(-1 / 28800), about 0.999965.
    meterDecay = std::exp (-1.0 / (meterRate * meterTimeConstantSeconds));

    inputPeak = 0.0;
    outputPeak = 0.0;
    inputLevelDb.store (silentLevelDb);
    outputLevelDb.store (silentLevelDb);

    setLatencySamples (latencySamples);
}

void KOVHULMAudioProcessor::releaseResources() {}

void KOVHULMAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, false);
}

void KOVHULMAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, false);
}

void KOVHULMAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, true);
}

void KOVHULMAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, true);
}

bool KOVHULMAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double KOVHULMAudioProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool KOVHULMAudioProcessor::acceptsMidi() const { return false; }
bool KOVHULMAudioProcessor::producesMidi() const { return false; }

void KOVHULMAudioProcessor::reset()
{
    engine.setParameters (readEngineParameters (false));
    engine.reset();

    inputPeak = 0.0;
    outputPeak = 0.0;
    inputLevelDb.store (silentLevelDb);
    outputLevelDb.store (silentLevelDb);
}

juce::AudioProcessorParameter* KOVHULMAudioProcessor::getBypassParameter() const
{
    return apvts.getParameter ("bypass");
}

juce::AudioProcessorEditor* KOVHULMAudioProcessor::createEditor()
{
    return new KOVHULMAudioProcessorEditor (*this);
}

bool KOVHULMAudioProcessor::hasEditor() const { return true; }

bool KOVHULMAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Input and output must match, and a disabled main bus is refused because its empty set is
    // neither mono nor stereo.
    const auto input = layouts.getMainInputChannelSet();

    return input == layouts.getMainOutputChannelSet()
        && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

//==============================================================================
EngineParameters KOVHULMAudioProcessor::readEngineParameters (bool forceBypass) const
{
    const float drive = driveValue->load();
    const float core = coreValue->load();
    const float mix = mixValue->load();

    EngineParameters snapshot;
    snapshot.drive01 = (double) drive * 0.01;

    // Converting NaN or an out-of-range float to int is undefined, so both cases are handled
    // before the cast. The cast truncates: 1.9 gives 1, and 7 is first limited to 2.
    if (! std::isfinite (core))
        snapshot.core = 0;
    else
        snapshot.core = (int) (core < 0.0f ? 0.0f : (core > 2.0f ? 2.0f : core));

    snapshot.mix01 = (double) mix * 0.01;
    snapshot.bypass = forceBypass || bypassValue->load() > bypassThreshold;
    return snapshot;
}

// Processes the buffer in place, widening each sample to double for the engine and narrowing the
// result. A bypassed block takes the same path through the engine; only the flag in the snapshot
// differs.
template <typename SampleType>
void KOVHULMAudioProcessor::processBlockInternal (juce::AudioBuffer<SampleType>& buffer, bool forceBypass)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const int numInputs = std::min (getTotalNumInputChannels(), numChannels);

    // Channels without an input may hold leftover data, so they are silenced before the early
    // return below. With one input and a two-channel buffer, channel 1 is cleared and right stays
    // null.
    for (int channel = std::max (numInputs, 0); channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    if (numInputs < 1)
        return;

    const EngineParameters snapshot = readEngineParameters (forceBypass);
    engine.setParameters (snapshot);

    SampleType* const left = buffer.getWritePointer (0);
    SampleType* const right = numInputs >= 2 ? buffer.getWritePointer (1) : nullptr;

    const double decay = meterDecay;
    double inPeak = inputPeak;
    double outPeak = outputPeak;

    for (int i = 0; i < numSamples; ++i)
    {
        double l = (double) left[i];
        // Mono feeds the same sample to both sides of the engine, and only the left result is
        // written back.
        double r = right != nullptr ? (double) right[i] : l;

        // Measured before processSample, which overwrites l and r.
        const double inCandidate = std::max (finiteMagnitude (l), finiteMagnitude (r));

        engine.processSample (l, r);

        left[i] = (SampleType) l;

        if (right != nullptr)
            right[i] = (SampleType) r;

        const double outCandidate = std::max (std::abs (l), std::abs (r));

        // Rises at once and falls exponentially. With a held peak of 0.8 and a decay of 0.9999, an
        // input of 0.5 leaves 0.79992, while 0.9 replaces it immediately.
        const double decayedIn = decay * inPeak;
        inPeak = inCandidate > decayedIn ? inCandidate : decayedIn;
        const double decayedOut = decay * outPeak;
        outPeak = outCandidate > decayedOut ? outCandidate : decayedOut;
    }

    inputPeak = inPeak;
    outputPeak = outPeak;

    // Relaxed order is enough because each value is a separate readout and no other data depends
    // on when it arrives.
    inputLevelDb.store ((float) levelToDb (inputPeak), std::memory_order_relaxed);
    outputLevelDb.store ((float) levelToDb (outputPeak), std::memory_order_relaxed);
    bypassedIndicator.store (snapshot.bypass, std::memory_order_relaxed);
}

template void KOVHULMAudioProcessor::processBlockInternal<float> (juce::AudioBuffer<float>&, bool);
template void KOVHULMAudioProcessor::processBlockInternal<double> (juce::AudioBuffer<double>&, bool);

//==============================================================================
int KOVHULMAudioProcessor::getNumPrograms()
{
    return numFactoryPrograms;
}

int KOVHULMAudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void KOVHULMAudioProcessor::setCurrentProgram (int index)
{
    const int clamped = clampProgramIndex (index);
    currentProgram.exchange (clamped);

    const FactoryProgram& program = factoryPrograms[(size_t) clamped];
    // Follows the order of parameterIds. The last entry is bypass, so selecting a program also
    // switches bypass off.
    const float values[] = { program.drive, program.core, program.mix, 0.0f };

    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        auto* parameter = apvts.getParameter (parameterIds[i]);
        // The host interface expects 0 to 1, so the program's plain value is converted through the
        // parameter's own range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
    }
}

const juce::String KOVHULMAudioProcessor::getProgramName (int index)
{
    return juce::String (factoryPrograms[(size_t) clampProgramIndex (index)].name);
}

void KOVHULMAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void KOVHULMAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // This is a deep copy, so the two added properties go into the saved state and not into the
    // live tree.
    auto state = apvts.copyState();
    state.setProperty (schemaVersionProperty, schemaVersion, nullptr);
    state.setProperty (programProperty, currentProgram.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
// Limits a stored value to the parameter's range, then snaps it as the range
// itself does (its own snapping function where it has one, else its interval).
float limitAndSnap (const juce::NormalisableRange<float>& range, float value)
{
    value = value < range.start ? range.start : (value > range.end ? range.end : value);
    return range.snapToLegalValue (value);
}
} // namespace

// Restores a saved state. A block that fails one of the opening checks changes nothing, and a
// parameter that is missing or unusable in the block keeps its present value.
void KOVHULMAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maximumStateBytes)
        return;

    if (! isParseableStateBlock (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;

    const auto loaded = juce::ValueTree::fromXml (*xml);
    auto fresh = apvts.copyState();

    for (const auto& child : loaded)
    {
        const auto id = child.getProperty (idProperty).toString();
        auto* parameter = apvts.getParameter (id);

        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;

        const float stored = (float) readNumber (child.getProperty (valueProperty));

        // NaN would slip through both comparisons in limitAndSnap, so it has to be dropped here.
        if (! std::isfinite (stored))
            continue;

        const float value = limitAndSnap (parameter->getNormalisableRange(), stored);

        // freshChild is a handle to shared data, so setting its property changes fresh itself. If
        // the block lists an id twice, the last usable value wins.
        for (auto freshChild : fresh)
            if (freshChild.getProperty (idProperty).toString() == id)
                freshChild.setProperty (valueProperty, (double) value, nullptr);
    }

    apvts.replaceState (fresh);

    // Only the index is restored, with 0 when it is absent. Calling setCurrentProgram here would
    // overwrite the parameter values just loaded.
    const int program = (int) loaded.getProperty (programProperty, 0);
    currentProgram.exchange (clampProgramIndex (program));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor.
    return new KOVHULMAudioProcessor();
}
