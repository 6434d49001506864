// Context files: the archive form of a requested settings block together with the
// selected camera's name. The configuration program saves its configurations in this
// form; applications load them with kv_InitContext.
#pragma once

#include <string>

class KvArchive;
struct SettingsBlock;

// Section names of a block: "Context", "VideoPara" and "Channel1_" .. "Channel4_", each
// followed by the block's section number when it is not 0.
std::string ContextSection(const SettingsBlock& block);
std::string VideoSection(const SettingsBlock& block);
std::string ChannelSection(const SettingsBlock& block, int channel);  // channel 0..3

// Reads the block from a context archive and marks it as loaded. A [General] whose
// "Version" is not 1 or whose "Dll" is not "kvvix516" raises -18. A number that does not
// fit its field (a "SizeX" beyond 32 bits, a "BufferId" other than -1 or a buffer number
// below 2^30) raises -16 naming section and key. Buffers are not looked up; the channel
// records keep theirs.
void ReadContext(SettingsBlock& block, KvArchive& archive);

// Script parameters 0 to 5 ("ScrPara%d" of the context section, default 0).
void ReadScriptParameters(SettingsBlock& block, KvArchive& archive);

// Writes the block into the archive text (not to disk): [General] (section number 0
// only), the context and video sections and the sections of channels 1 to 4. Keys the
// archive already has are replaced in place.
void WriteContext(const SettingsBlock& block, KvArchive& archive);
