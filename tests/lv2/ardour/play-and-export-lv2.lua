-- Headless Ardour, step 3 of the LV2 test: a new Ardour process loads the saved session
-- (Ardour keeps the ports, the automation and our state chunk), plays it and exports the
-- master bus as 32-bit float at the session rate, without normalising or dithering.
--   ardour7-lua play-and-export-lv2.lua SESSION_DIR SESSION_NAME EXPORT_DIR EXPORT_NAME EXPORT_PRESET_ID
io.stdout:setvbuf("no")
local dir, name, exportDir, exportName, presetId = arg[1], arg[2], arg[3], arg[4], arg[5]
assert(dir and name and exportDir and exportName and presetId, "missing arguments")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
assert(load_session(dir, name), "could not load the session")

local track = assert(Session:route_by_name("Drums"), "no drum track")
local proc = track:nth_plugin(0)
assert(not proc:isnil(), "the saved session has no plug-in on the drum track")
print("plugin " .. proc:name())
local values = {}
for i = 0, 10 do
  values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true))
end
print("values " .. table.concat(values, " "))
local sc = proc:to_plugininsert():sidechain_input()
assert(not sc:isnil(), "the reloaded plug-in has no sidechain input")
print(string.format("sidechain inputs=%d connected=%s", sc:n_ports():n_audio(),
  tostring(sc:nth(0):connected() and sc:nth(1):connected())))

local export = Session:simple_export()
export:set_name(exportName)
export:set_folder(exportDir)
export:set_range(Session:current_start_sample(), Session:current_end_sample())
assert(export:set_preset(presetId), "Ardour does not know the export preset " .. presetId)
assert(export:run_export(), "the export failed")
print("exported " .. exportDir .. "/" .. exportName .. ".wav")
-- Ardour 7.3's export now and then leaves its heap damaged, and tearing the session down
-- afterwards then crashes: everything is on disk, end the process here.
io.stdout:flush()
os.exit(0)
