-- Headless Ardour, step 3: a fresh Ardour process loads the saved session, in which
-- Ardour keeps FenrowDesigner's state as its chunk, and exports again.
--   ardour7-lua reload-and-export.lua SESSION_DIR SESSION_NAME EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID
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
close_session()
