-- One step of the Ardour session test, run by ardour7-lua (Ardour's headless Lua interpreter)
-- on the "None (Dummy)" backend; tests/host/ardour_session_test.py drives it. The step and its
-- settings come from the environment:
--   STEP          make | insert | reopen | export
--   SESSION_DIR, SESSION_NAME, CLIP_LENGTH (samples), CYCLE (samples per engine cycle)
--   PLUGIN_TYPE   LV2 | VST3, PLUGIN_ID (LV2 URI or VST3 class ID)
--   CONTROL       name of the plug-in control to set, VALUE the value to give it
--   EXPORT_DIR    where the export step writes its file
-- Results go to standard output as lines "KEY value ...", which the driver reads.

-- Every result line is flushed at once: Ardour may crash while it shuts down, and a result that
-- was still buffered would be lost with it.
local function report (...)
	print (...)
	io.stdout:flush ()
end

local step = os.getenv ("STEP")
local dir, name = os.getenv ("SESSION_DIR"), os.getenv ("SESSION_NAME")
local length = tonumber (os.getenv ("CLIP_LENGTH"))

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_sample_rate (44100)
backend:set_buffer_size (tonumber (os.getenv ("CYCLE")))
assert (AudioEngine:start (false) == 0, "the engine did not start")

local function save (session)
	session:save_state ("", false, false, false, false, false)
end

-- Lets the engine run a few cycles, so that what was set reaches the plug-in.
local function settle ()
	ARDOUR.LuaAPI.usleep (300000)
end

local function find_control (proc, wanted)
	local automatable = proc:to_automatable ()
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if control:name () == wanted then
			return control
		end
	end
	error ("no control named " .. wanted)
end

-- Bounces the clip's range through the track's plug-ins (Ardour compensates their latency) and
-- reports the files it wrote.
local function bounce (track, tag)
	local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), track:main_outs (), false, tag)
	local audio = region:to_audioregion ()
	for c = 0, audio:n_channels () - 1 do
		report ("BOUNCE", tag, c, region:source (c):to_filesource ():path ())
	end
end

if step == "make" then
	-- Ardour's Lua has no import: a bounce of the empty track makes the clip's two source files
	-- and a region; the driver then writes the clip into those files.
	local session = create_session (dir, name, 44100)
	assert (session, "no session")
	local track = session:new_audio_track (2, 2, nil, 1, "Orvex", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true):front ()
	local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "clip")
	local audio = region:to_audioregion ()
	-- The clip starts at the session's first sample and must reach the plug-in unfaded.
	audio:set_fade_in_active (false)
	audio:set_fade_out_active (false)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)
	for c = 0, audio:n_channels () - 1 do
		report ("CLIP", c, region:source (c):to_filesource ():path ())
	end
	save (session)

elseif step == "insert" then
	local session = load_session (dir, name)
	assert (session, "no session")
	local track = session:route_by_name ("Orvex"):to_track ()
	local kind = os.getenv ("PLUGIN_TYPE") == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local proc = ARDOUR.LuaAPI.new_plugin (session, os.getenv ("PLUGIN_ID"), kind, "")
	assert (not proc:isnil (), "the plug-in was not found")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "the plug-in was not inserted")
	local control = find_control (proc, os.getenv ("CONTROL"))
	control:set_value (tonumber (os.getenv ("VALUE")), PBD.GroupControlDisposition.NoGroup)
	settle ()
	report ("LATENCY", proc:to_insert ():signal_latency ())
	save (session)
	bounce (track, "first")
	save (session)

elseif step == "reopen" then
	local session = load_session (dir, name)
	assert (session, "no session")
	local track = session:route_by_name ("Orvex"):to_track ()
	settle ()
	report ("REOPENED", find_control (track:nth_plugin (0), os.getenv ("CONTROL")):get_value ())
	bounce (track, "second")

elseif step == "export" then
	-- Ardour's exporter plays the session through the master bus, from its start.
	local session = load_session (dir, name)
	assert (session, "no session")
	local track = session:route_by_name ("Orvex"):to_track ()
	local outputs = track:output ()
	outputs:audio (0):connect ("Master/audio_in 1")
	outputs:audio (1):connect ("Master/audio_in 2")
	save (session)
	local export = session:simple_export ()
	export:set_name ("exported")
	export:set_folder (os.getenv ("EXPORT_DIR"))
	export:set_range (0, length)
	assert (export:set_preset (os.getenv ("EXPORT_PRESET")), "no export preset")
	assert (export:check_outputs (), "nothing to export")
	assert (export:run_export (), "the export failed")
	report ("EXPORTED", os.getenv ("EXPORT_DIR") .. "/exported.wav")
end

close_session ()
report ("STEP_DONE", step)
