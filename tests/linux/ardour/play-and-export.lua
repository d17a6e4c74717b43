-- Headless Ardour, step 3: a new Ardour process loads the saved session, where Ardour
-- keeps FenrowDesigner's state as its chunk, plays it and exports the master bus as
-- 32-bit float at the session rate, without normalising or dithering.
--   ardour7-lua play-and-export.lua SESSION_DIR SESSION_NAME EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID
io.stdout:setvbuf("no")
local dir, name, exportDir, exportName, presetId = arg[1], arg[2], arg[3], arg[4], arg[5]
assert(dir and name and exportDir and exportName and presetId, "missing arguments")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
assert(load_session(dir, name), "could not load the session")

local track = assert(Session:route_by_name("Drums"), "no track")
local proc = track:nth_plugin(0)
assert(not proc:isnil(), "the saved session has no plug-in on the track")
print("plugin " .. proc:name())
local values = {}
for i = 0, 11 do
  values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true))
end
print("values " .. table.concat(values, " "))

local export = Session:simple_export()
export:set_name(exportName)
export:set_folder(exportDir)
export:set_range(Session:current_start_sample(), Session:current_end_sample())
assert(export:set_preset(presetId), "Ardour does not know the export preset " .. presetId)
assert(export:run_export(), "the export failed")
print("exported " .. exportDir .. "/" .. exportName .. ".wav")
-- Ardour 7.3's export now and then leaves its heap damaged, and tearing the session down
-- afterwards then crashes (also with a trivial test plug-in that allocates nothing).
-- Everything is on disk: end the process here.
io.stdout:flush()
os.exit(0)
